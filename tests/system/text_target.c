/* A small GTK text window for the desktop tests: it takes the focus, and every time its text changes it
 * writes the whole text to the file named by its first argument (through a temporary file and a
 * rename, so a reader never sees half a text). On start it writes its X window id, in decimal, to the
 * file named by its second argument. The title is the third argument. With a fourth argument "menubar"
 * the text sits under a menu bar (File, View), and each time one of its menus opens the menu's name is
 * appended to the first argument's file name followed by ".menus". */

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

static void on_menu_shown(GtkWidget* menu, gpointer name) {
  (void)menu;
  char path[4096];
  snprintf(path, sizeof path, "%s.menus", text_file);
  FILE* f = fopen(path, "ab");
  if (!f) return;
  fprintf(f, "%s\n", (const char*)name);
  fclose(f);
}

static GtkWidget* menu_bar(void) {
  static const char* const names[] = {"_File", "_View"};
  GtkWidget* bar = gtk_menu_bar_new();
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(names[i]);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Nothing"));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    g_signal_connect(menu, "show", G_CALLBACK(on_menu_shown), (gpointer)(names[i] + 1));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  return bar;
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
  if (argc > 4 && strcmp(argv[4], "menubar") == 0) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
