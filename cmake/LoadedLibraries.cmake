# libheif and libavif are loaded by the programs when first needed (imaging/CodecLibraries.h):
# dlopen takes the file name the dynamic loader knows them by (their SONAME), read here from
# the libraries the build found. dpkg-shlibdeps does not see a library loaded that way, so
# the Debian package names the packages that hold them itself (cmake/Package.cmake).
function(mistrand_loaded_library prefix)
    list(GET ${prefix}_LINK_LIBRARIES 0 file)
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT dump MATCHES "SONAME +([^\n ]+)")
        message(FATAL_ERROR "cannot read the SONAME of ${file} (objdump: ${CMAKE_OBJDUMP})")
    endif()
    set(soname "${CMAKE_MATCH_1}")
    set(MISTRAND_${prefix}_SONAME "${soname}" PARENT_SCOPE)
    get_filename_component(folder "${file}" DIRECTORY)
    get_filename_component(real "${folder}/${soname}" REALPATH)
    find_program(MISTRAND_DPKG_QUERY dpkg-query)
    set(package "")
    if(MISTRAND_DPKG_QUERY)
        execute_process(COMMAND "${MISTRAND_DPKG_QUERY}" -S "${real}" OUTPUT_VARIABLE owner
                        RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed AND owner MATCHES "^([^:,]+)")
            set(package "${CMAKE_MATCH_1} (>= ${${prefix}_VERSION})")
        endif()
    endif()
    set(MISTRAND_${prefix}_PACKAGE "${package}" PARENT_SCOPE)
endfunction()

mistrand_loaded_library(HEIF)
mistrand_loaded_library(AVIF)
