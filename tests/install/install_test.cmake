# Installs the build into a temporary prefix, runs the installed host's demo, then
# uninstalls as HACKING.md says. Run by CTest: cmake -DBUILD_DIR=... -DPREFIX=... -P
cmake_minimum_required(VERSION 3.25)

function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
  fail("cmake --install failed:\n${out}")
endif()

foreach(file bin/quorvane lib/quorvane/TabletDevice.so lib/quorvane/libplatform.so
             share/man/man1/quorvane.1 share/man/man5/quorvane-recording.5
             share/bash-completion/completions/quorvane lib/modules-load.d/quorvane.conf)
  if(NOT EXISTS "${PREFIX}/${file}")
    fail("not installed: ${PREFIX}/${file}")
  endif()
endforeach()

# Nothing installed reaches back into the build tree for its libraries.
find_program(READELF readelf)
if(READELF)
  foreach(binary bin/quorvane lib/quorvane/TabletDevice.so)
    execute_process(COMMAND "${READELF}" -d "${PREFIX}/${binary}" OUTPUT_VARIABLE dynamic)
    string(FIND "${dynamic}" "${BUILD_DIR}" at)
    if(NOT at EQUAL -1)
      fail("${binary} still names the build tree:\n${dynamic}")
    endif()
  endforeach()
endif()

# The installed host, with the installed add-on and platform library.
execute_process(COMMAND "${PREFIX}/bin/quorvane" --version
                RESULT_VARIABLE code OUTPUT_VARIABLE version)
if(NOT code EQUAL 0 OR NOT version MATCHES "^quorvane [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  fail("--version: ${code} ${version}")
endif()
execute_process(COMMAND "${PREFIX}/bin/quorvane" demo --count 5 --verbose
                RESULT_VARIABLE code OUTPUT_VARIABLE demo ERROR_VARIABLE log TIMEOUT 60)
string(REGEX MATCHALL "{\"what\":\"B_MOUSE_[A-Z_]+\"[^\n]*\n" messages "${demo}")
list(LENGTH messages count)
if(NOT code EQUAL 0 OR NOT count EQUAL 5 OR NOT log MATCHES "Graphire tablet detected")
  fail("the installed demo: exit ${code}, ${count} messages\n${demo}\n${log}")
endif()

# The completion completes.
find_program(BASH bash)
if(BASH)
  execute_process(
    COMMAND "${BASH}" -c "source '${PREFIX}/share/bash-completion/completions/quorvane'
      COMP_WORDS=(quorvane re); COMP_CWORD=1; _quorvane; echo \"\${COMPREPLY[*]}\"
      COMP_WORDS=(quorvane replay x --s); COMP_CWORD=3; _quorvane; echo \"\${COMPREPLY[*]}\""
    OUTPUT_VARIABLE completed)
  if(NOT completed STREQUAL "record replay\n--speed --settings --svg --seconds\n")
    fail("completion gave: ${completed}")
  endif()
  # Registered as file names (a directory gets its slash), and a port for ctl port
  # from those present under the device root.
  set(ports "${PREFIX}/ports")
  file(MAKE_DIRECTORY "${ports}/dev/ports")
  file(TOUCH "${ports}/dev/ttyUSB0" "${ports}/dev/ports/serial1")
  execute_process(
    COMMAND "${BASH}" -c "source '${PREFIX}/share/bash-completion/completions/quorvane'
      complete -p quorvane
      export QUORVANE_DEV_ROOT='${ports}'
      COMP_WORDS=(quorvane ctl port /dev/); COMP_CWORD=3; _quorvane; echo \"\${COMPREPLY[*]}\"
      COMP_WORDS=(quorvane events --port ''); COMP_CWORD=3; _quorvane; echo \"\${COMPREPLY[*]}\""
    OUTPUT_VARIABLE completed)
  file(REMOVE_RECURSE "${ports}")
  if(NOT completed STREQUAL
     "complete -o filenames -F _quorvane quorvane\n/dev/ttyUSB0 /dev/ports/serial1\nusb /dev/ttyUSB0 /dev/ports/serial1\n")
    fail("completion of ports gave: ${completed}")
  endif()
endif()

# Uninstalled by the manifest, as HACKING.md says, nothing is left.
execute_process(COMMAND sh -c "xargs -d '\\n' rm -f < install_manifest.txt"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE code)
file(GLOB_RECURSE left LIST_DIRECTORIES false "${PREFIX}/*")
if(NOT code EQUAL 0 OR left)
  fail("left after uninstalling: ${left}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
