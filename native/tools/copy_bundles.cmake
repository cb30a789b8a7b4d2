# Copies the React production bundles from node_modules into the page root.
# Run with -DROOT=<source root>. Fails with the one instruction that fixes it.
foreach(pair "react/umd/react.production.min.js" "react-dom/umd/react-dom.production.min.js")
  set(from "${ROOT}/node_modules/${pair}")
  if(NOT EXISTS "${from}")
    message(FATAL_ERROR "${from} is missing: run npm ci in ${ROOT} first")
  endif()
  get_filename_component(name "${from}" NAME)
  file(COPY_FILE "${from}" "${ROOT}/src/${name}" ONLY_IF_DIFFERENT)
endforeach()
