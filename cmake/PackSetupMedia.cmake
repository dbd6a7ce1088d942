# Run by the setup_media target: stages the setup archive's folders, packs
# them with the setup tool and verifies the result before it takes the
# archive's place. The "Agent" folder is what the Agent's folder holds (the
# Agent Selector at the top, the Agent in its version folder, the Fault
# Reporter the crash handlers look for there); the "Client" folder the
# launcher, its version folder and its database template.
file(REMOVE_RECURSE ${STAGING})
set(_agent ${STAGING}/Agent)
set(_client ${STAGING}/Client)
file(MAKE_DIRECTORY ${_agent}/Agent.${AGENT_BUILD} "${_client}/Tarnwell Launcher.${LAUNCHER_BUILD}")
file(COPY ${BUNDLES}/Agent.app "${BUNDLES}/Fault Reporter.app" DESTINATION ${_agent})
file(COPY ${BUNDLES}/Agent.${AGENT_BUILD}/Agent.app DESTINATION ${_agent}/Agent.${AGENT_BUILD})
file(COPY "${BUNDLES}/Tarnwell Launcher.app" DESTINATION ${_client})
file(COPY "${BUNDLES}/Tarnwell Launcher.app" DESTINATION "${_client}/Tarnwell Launcher.${LAUNCHER_BUILD}")
configure_file(${TEMPLATE} ${_client}/.agent.db COPYONLY)

set(_packed ${OUTPUT}.new)
file(REMOVE ${_packed})
execute_process(COMMAND ${PACKER} pack ${_packed} ${STAGING} RESULT_VARIABLE _status OUTPUT_VARIABLE _out)
if(NOT _status EQUAL 0)
  file(REMOVE ${_packed})
  message(FATAL_ERROR "packing the setup archive failed: ${_out}")
endif()
execute_process(COMMAND ${PYTHON} ${KVRREF} verify ${_packed} RESULT_VARIABLE _status OUTPUT_VARIABLE _out
                ERROR_VARIABLE _out)
if(NOT _status EQUAL 0)
  file(REMOVE ${_packed})
  message(FATAL_ERROR "the setup archive does not verify: ${_out}")
endif()
file(RENAME ${_packed} ${OUTPUT})
file(REMOVE_RECURSE ${STAGING})
