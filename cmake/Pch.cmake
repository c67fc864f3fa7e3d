# Precompiled headers: the heavy library headers (the standard library, Qt, QCoro,
# nlohmann, Google Test) are parsed once per target instead of once per file. KIND is a
# header of src/pch/: core, devserver, widgets, test or test_widgets.
function(kav_precompile target kind)
  target_precompile_headers(${target} PRIVATE "\"src/pch/${kind}.h\"")
endfunction()
