# The preload that lets a test run a btvirt of its own (its sockets in a
# directory of the test's) with working LE controllers. Defined once, for
# whichever test executable asks first, in the Linux build tree and in the
# host-side project that drives the Windows build.
set(BTVIRT_LE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(pcmcia_btvirt_le_preload)
  if(TARGET btvirt_le_preload)
    return()
  endif()
  add_library(btvirt_le_preload SHARED ${BTVIRT_LE_DIR}/btvirt_le_preload.cpp)
  target_link_libraries(btvirt_le_preload PRIVATE dl)
  # No sanitizer runtime in btvirt: the preload stays plain.
  set_target_properties(btvirt_le_preload PROPERTIES PREFIX "")
  target_compile_options(btvirt_le_preload PRIVATE -Wall -Wextra -Werror -fno-sanitize=all)
  target_link_options(btvirt_le_preload PRIVATE -fno-sanitize=all)
endfunction()

# The test executable target starts private btvirts: it gets the preload's
# path and is built after it.
function(pcmcia_use_btvirt_le_preload target)
  pcmcia_btvirt_le_preload()
  target_compile_definitions(${target} PRIVATE
    BTVIRT_LE_PRELOAD_PATH="$<TARGET_FILE:btvirt_le_preload>")
  add_dependencies(${target} btvirt_le_preload)
endfunction()
