# Windows version resources: the project's version, a description and the
# file's own name in every shipped binary, where Explorer, GetFileVersionInfo
# and an installer look for them.
#   pcmcia_version_resource(TARGET "File description")
set(PCMCIA_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)
# Who stands behind the binaries, as Explorer's Details tab shows it.
set(PCMCIA_COMPANY_NAME "The pcmcia_transport developers" CACHE STRING
    "CompanyName of the shipped binaries' version resources")
set(PCMCIA_LEGAL_COPYRIGHT "Copyright (C) 2026 ${PCMCIA_COMPANY_NAME}" CACHE STRING
    "LegalCopyright of the shipped binaries' version resources")

function(pcmcia_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  # VERSIONINFO wants four numbers: major, minor, patch, tweak.
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH})
  if(PROJECT_VERSION_TWEAK)
    list(APPEND parts ${PROJECT_VERSION_TWEAK})
  else()
    list(APPEND parts 0)
  endif()
  list(TRANSFORM parts REPLACE "^$" "0")
  list(JOIN parts "," PCMCIA_VERSION_COMMAS)
  set(PCMCIA_RC_TARGET ${target})
  set(PCMCIA_RC_DESCRIPTION "${description}")
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PCMCIA_VERSION_RC_TEMPLATE} ${configured} @ONLY)
  # The file's name and type come from the target, known at generate time.
  file(GENERATE OUTPUT ${generated} INPUT ${configured})
  target_sources(${target} PRIVATE ${generated})
endfunction()
