# Stamps an Agent bundle with its version: the two version keys of
# Contents/Info.plist and the component text in the executable's
# "TARNWELLCOMPONENT" section, which an executable locator reads.
#   cmake -DBUNDLE=<Agent.app> -DVERSION=<a.b.c.build> [-DOBJCOPY=<objcopy>] -P StampAgentVersion.cmake
# The build stamps every Agent it lays out; a test stamps a copy with
# another build number to make the next build of the same program.
if(NOT BUNDLE OR NOT VERSION)
  message(FATAL_ERROR "StampAgentVersion: BUNDLE and VERSION are required")
endif()
if(NOT OBJCOPY)
  set(OBJCOPY objcopy)
endif()

set(plist ${BUNDLE}/Contents/Info.plist)
file(READ ${plist} text)
foreach(key CFBundleVersion TarnwellFileVersion)
  string(REGEX REPLACE "(<key>${key}</key>[ \t\r\n]*<string>)[^<]*(</string>)" "\\1${VERSION}\\2" text "${text}")
endforeach()
file(WRITE ${plist} "${text}")

string(REGEX MATCH "<key>CFBundleExecutable</key>[ \t\r\n]*<string>([^<]+)</string>" found "${text}")
set(executable ${CMAKE_MATCH_1})
if(NOT executable)
  message(FATAL_ERROR "StampAgentVersion: ${plist} names no executable")
endif()
set(program ${BUNDLE}/Contents/MacOS/${executable})
set(component ${program}.component.xml)
file(WRITE ${component} "<component><product>Agnt</product><name>Mac</name><version>${VERSION}</version></component>")
execute_process(COMMAND ${OBJCOPY} --remove-section TARNWELLCOMPONENT --add-section TARNWELLCOMPONENT=${component}
                        ${program}
                RESULT_VARIABLE failed)
file(REMOVE ${component})
if(failed)
  message(FATAL_ERROR "StampAgentVersion: ${OBJCOPY} failed on ${program}")
endif()
