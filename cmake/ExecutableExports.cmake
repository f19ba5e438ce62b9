# What the application executable exports: nothing but what a shared library it uses refers back to.
#
# GTK's pkg-config data (gmodule-2.0) adds -Wl,--export-dynamic to every program linked with it, for
# GtkBuilder files that name signal handlers by symbol. We use no GtkBuilder files and nothing dlopens
# the executable (ONNX Runtime is opened RTLD_LOCAL by path and needs nothing of ours), so that flag
# only put thousands of our own, ggml's and whisper's symbols into the dynamic symbol table: a larger
# file, slower start-up relocation, and a library loaded later could bind to our copies by accident.
# --no-export-dynamic must come after that flag on the command line to win, and the imported targets'
# link options come after a target's own, so it goes with the libraries, which come last;
# --exclude-libs,ALL keeps the symbols of the static archives (ggml, whisper, our own areas) local
# even where something else asks for exports. Every build type gets it, so the system tests run the
# binary as it ships.
function(zn_limit_executable_exports target)
  target_link_libraries(${target} PRIVATE "-Wl,--no-export-dynamic" "-Wl,--exclude-libs,ALL")
endfunction()
