# The Debian package, made by CPack from the install rules: scripts/package runs it.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "mistrand")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Mistrand developers")
set(CPACK_PACKAGE_CONTACT "Mistrand developers <mistrand@quillmoor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "soft edge picture tool")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The libraries the programs link, found by dpkg-shlibdeps, and what they load at run time:
# libheif and libavif (loaded when first needed, cmake/LoadedLibraries.cmake), Qt's translations (the words of the Open and Save As dialogs), Qt's platform plugin of
# Wayland sessions (without it Qt falls back to XWayland, or fails where there is none) and
# a proportional Japanese font for its texts. Qt's image plugins are not needed: every
# picture goes through our decoders.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, qt6-wayland, fonts-noto-cjk")
foreach(loaded IN ITEMS "${MISTRAND_HEIF_PACKAGE}" "${MISTRAND_AVIF_PACKAGE}")
    if(loaded)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${loaded}")
    endif()
endforeach()
# The synopsis is the summary above; CPack indents these lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mistrand fades the border of a picture into transparency, or into an edge
colour with its own opacity, along a rounded rectangle or the largest ellipse
that fits. It adds margins, previews the result over a checkerboard, undoes
every change, and copies or saves the result as PNG, JPEG, BMP, WebP or AVIF.
The interface is in English, and in Japanese for a Japanese locale.
.
mistrand-cli applies the same effect to many files from the command line.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
