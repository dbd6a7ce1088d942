# The setup program's media: the setup archive "SetupOSX.kvr" beside the
# setup bundle, packed from the built Agent Selector, Agent, Fault Reporter
# and launcher with the launcher's database template, and checked by the
# reference reader before it replaces the last one.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_setup_archive ${TARNWELL_BUNDLES_DIR}/SetupOSX.kvr)
add_custom_command(OUTPUT ${_setup_archive}
  COMMAND ${CMAKE_COMMAND}
          -DBUNDLES=${TARNWELL_BUNDLES_DIR}
          -DAGENT_BUILD=${TARNWELL_AGENT_BUILD}
          -DLAUNCHER_BUILD=${TARNWELL_LAUNCHER_BUILD}
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/Launcher/Resources/ClientDatabase.json
          -DSTAGING=${CMAKE_BINARY_DIR}/setup-media
          -DPACKER=$<TARGET_FILE:tarnwell-setup-tool>
          -DPYTHON=${Python3_EXECUTABLE}
          -DKVRREF=${CMAKE_SOURCE_DIR}/Tests/Tools/kvrref
          -DOUTPUT=${_setup_archive}
          -P ${CMAKE_SOURCE_DIR}/cmake/PackSetupMedia.cmake
  DEPENDS agent agent_selector fault_reporter tarnwell_launcher tarnwell-setup-tool
          ${CMAKE_SOURCE_DIR}/Launcher/Resources/ClientDatabase.json ${CMAKE_SOURCE_DIR}/cmake/PackSetupMedia.cmake
  COMMENT "Packing the setup archive SetupOSX.kvr"
  VERBATIM)
add_custom_target(setup_media ALL DEPENDS ${_setup_archive})
add_dependencies(setup_media setup_program)
