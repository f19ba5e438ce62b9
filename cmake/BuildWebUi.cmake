# Builds the web UI into OUT_DIR with the UI's own Vite (run as `cmake -DUI_DIR=… -DOUT_DIR=… -P`), and
# writes OUT_DIR.modules.json beside it: what the bundler put into each file (build_web_ui.mjs), from
# which the package's copyright file is written. The UI's packages come from scripts/bootstrap (npm ci
# in ui/); nothing is fetched here.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR
    "The web UI cannot be built: ${UI_DIR}/node_modules is missing. Run scripts/bootstrap "
    "(it runs `npm ci` in ui/), then build again.")
endif()
find_program(ZN_NODE node REQUIRED)
execute_process(
  COMMAND "${ZN_NODE}" "${CMAKE_CURRENT_LIST_DIR}/build_web_ui.mjs" "${UI_DIR}" "${OUT_DIR}" "${OUT_DIR}.modules.json"
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The web UI build failed (vite build in ${UI_DIR}).")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "The web UI build wrote no ${OUT_DIR}/index.html.")
endif()
