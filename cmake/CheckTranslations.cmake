# The repository's translation is the one lupdate makes from the sources, every message
# finished: lupdate brings a copy of it up to date, and the copy must come out unchanged
# (a new or changed text would be added unfinished, a removed one kept as vanished).
#   cmake -DLUPDATE=... -DSOURCE_DIR=... -DFOLDERS=app,view,... -DTS=<the .ts file>
#         -DOPTIONS=<lupdate's options, comma-separated> -DWORK_DIR=... -P CheckTranslations.cmake
string(REPLACE "," ";" folders "${FOLDERS}")
string(REPLACE "," ";" options "${OPTIONS}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK_DIR}/${name}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY_FILE "${TS}" "${copy}")
execute_process(
    COMMAND "${LUPDATE}" ${folders} -extensions cpp,h ${options} -ts "${copy}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed:\n${output}")
endif()
file(READ "${copy}" updated)
if(NOT updated MATCHES "<message")
    message(FATAL_ERROR "lupdate found no text in ${FOLDERS}:\n${output}")
endif()
set(faults "")
foreach(kind unfinished vanished obsolete)
    string(REGEX MATCHALL "<source>[^<]*</source>[^<]*(<[a-z]*comment>[^<]*</[a-z]*comment>[^<]*)*<translation type=\"${kind}\"" found "${updated}")
    foreach(message IN LISTS found)
        string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" text "${message}")
        string(APPEND faults "  ${kind}: ${text}\n")
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "${name} is not up to date with the sources (run the target "
                        "update_translations and translate what it marks):\n${faults}")
endif()
file(READ "${TS}" original)
if(NOT original STREQUAL updated)
    message(FATAL_ERROR "lupdate changes ${name}; run the target update_translations:\n${output}")
endif()
