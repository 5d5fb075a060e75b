cmake_minimum_required(VERSION 3.25)
# Refuses a source file of a library folder that its SOURCES list in CMakeLists.txt leaves
# out: it would not be built, and nothing else would say so. SOURCES holds the lists one
# folder a line ("io:FolderLock.cpp,FolderLock.h,..."); a program's main.cpp is apart.
#   cmake -DSOURCES=build/sources.txt -DSOURCE_DIR=. -P cmake/CheckSources.cmake
file(STRINGS "${SOURCES}" lists)
set(faults "")
foreach(line IN LISTS lists)
    string(REPLACE ":" ";" parts "${line}")
    list(GET parts 0 folder)
    set(listed "")
    list(LENGTH parts count)
    if(count GREATER 1)
        list(GET parts 1 listed)
        string(REPLACE "," ";" listed "${listed}")
    endif()
    file(GLOB present RELATIVE "${SOURCE_DIR}/${folder}" "${SOURCE_DIR}/${folder}/*.cpp"
         "${SOURCE_DIR}/${folder}/*.h")
    list(REMOVE_ITEM present main.cpp ${listed})
    foreach(name IN LISTS present)
        string(APPEND faults "\n  ${folder}/${name}")
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "files left out of their folder's SOURCES list:${faults}")
endif()
