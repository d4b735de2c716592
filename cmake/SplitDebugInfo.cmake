# Shipped Windows binaries go out stripped. What a crash address needs to
# become a function name and a source line stays beside each one:
#   NAME.debug  the debug information, which the stripped binary names in
#               its .gnu_debuglink section (gdb finds it there by itself)
#   NAME.map    the linker's map: every function's address in the image
#   pcmcia_split_debug_info(TARGET)
# The target's own sources are compiled with -g, the source tree named
# /pcmcia_transport whatever machine built it; objects the target takes from
# other targets carry debug information only if those targets ask for it.
function(pcmcia_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  set(binary $<TARGET_FILE:${target}>)
  set(debug_file ${binary}.debug)
  set(map_file $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map)
  target_compile_options(${target} PRIVATE -g -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=/pcmcia_transport)
  target_link_options(${target} PRIVATE LINKER:-Map=${map_file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${binary} ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${binary}
    VERBATIM)
endfunction()
