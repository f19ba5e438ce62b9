/* A small GTK text window for the desktop tests: it takes the focus, and every time its text changes it
 * writes the whole text to the file named by its first argument (through a temporary file and a
 * rename, so a reader never sees half a text). On start it writes its X window id, in decimal, to the
 * file named by its second argument. The title is the third argument. */

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static const char* text_file;
static const char* id_file;

static void write_whole(const char* path, const char* data, size_t n) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "wb");
  if (!f) return;
  fwrite(data, 1, n, f);
  fclose(f);
  rename(tmp, path);
}

static void on_changed(GtkTextBuffer* buffer, gpointer unused) {
  (void)unused;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_whole(text_file, text, strlen(text));
  g_free(text);
}

static gboolean on_mapped(GtkWidget* window, GdkEvent* event, gpointer unused) {
  (void)event;
  (void)unused;
  char id[32];
  snprintf(id, sizeof id, "%lu", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  write_whole(id_file, id, strlen(id));
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  text_file = argv[1];
  id_file = argv[2];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[3]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
