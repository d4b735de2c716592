# Shipped Windows binaries go out stripped. What a crash address needs to
# become a function name and a source line stays beside each one:
#   NAME.pdb    CodeView symbols for Visual Studio and WinDbg, made by lld;
#               the binary's debug directory names the file alone, never
#               the folder it was built in
#   NAME.debug  the same as DWARF, in a copy of the unstripped binary, which
#               the stripped one names in its .gnu_debuglink section (gdb
#               finds it there by itself)
#   NAME.map    the linker's map: every function's address in the image
#   pcmcia_split_debug_info(TARGET)
# The target's own sources are compiled with both kinds of debug
# information, the source tree named /pcmcia_transport whatever machine
# built it; objects the target takes from other targets carry debug
# information only if those targets ask for it.
set(PCMCIA_DEBUG_FLAGS -g -gdwarf -gcodeview -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=/pcmcia_transport)

function(pcmcia_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  set(binary $<TARGET_FILE:${target}>)
  set(debug_file ${binary}.debug)
  set(base $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>)
  target_compile_options(${target} PRIVATE ${PCMCIA_DEBUG_FLAGS})
  target_link_options(${target} PRIVATE LINKER:-Map=${base}.map LINKER:--pdb=${base}.pdb
                      LINKER:-Xlink=-pdbaltpath:%_PDB%)
  add_custom_command(TARGET ${target} POST_BUILD
    # The whole image, not --only-keep-debug: that keeps the data
    # directories but not the sections they point into, and a reader that
    # follows them (llvm-addr2line reads the export table) then fails on
    # whatever bytes land there.
    COMMAND ${CMAKE_COMMAND} -E copy ${binary} ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${binary}
    VERBATIM)
endfunction()
