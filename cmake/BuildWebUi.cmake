# Builds the web UI into OUT_DIR with the UI's own Vite (run as `cmake -DUI_DIR=… -DOUT_DIR=… -P`).
# The UI's packages come from scripts/bootstrap (npm ci in ui/); nothing is fetched here.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The web UI cannot be built: ${UI_DIR}/node_modules is missing. Run scripts/bootstrap "
    "(it runs `npm ci` in ui/), then build again.")
endif()
execute_process(
  COMMAND "${UI_DIR}/node_modules/.bin/vite" build --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The web UI build failed (vite build in ${UI_DIR}).")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The web UI build wrote no ${OUT_DIR}/index.html.")
endif()
