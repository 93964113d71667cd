# The install tree and the Debian package. The tree is relocatable: the program finds what it
# carries relative to its own location (<prefix>/bin/talvik, <prefix>/share/talvik/...).
include(GNUInstallDirs)

set(TALVIK_BUNDLED_FFMPEG "" CACHE FILEPATH
    "An ffmpeg executable to carry as share/talvik/ffmpeg/ffmpeg (else the one on PATH is used)")

install(TARGETS talvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Creates the desktop's "Talvik Input" in the user's PipeWire session.
install(PROGRAMS scripts/talvik-input.sh DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME talvik-input)
install(FILES packaging/talvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/talvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
if(TALVIK_BUNDLED_FFMPEG)
  install(PROGRAMS ${TALVIK_BUNDLED_FFMPEG} DESTINATION ${CMAKE_INSTALL_DATADIR}/talvik/ffmpeg
          RENAME ffmpeg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Talvik <support@talvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meetings aufzeichnen und zur Transkription hochladen")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The runtime libraries come from dpkg-shlibdeps; ffmpeg is a program the export runs, and
# without ca-certificates no upload could verify the service (libcurl only recommends it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The keyring library (a shared-library dependency) reaches the Secret Service through libsecret,
# which it loads at run time without depending on it: without it no password could be stored.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, ca-certificates, libsecret-1-0")
# What talvik-input uses in the user's PipeWire session, and a Secret Service for desktops that
# have none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio-utils, pipewire-bin, pipewire-alsa, gnome-keyring")
# Only the program and its entries: the test tools stay out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};talvik;Unspecified;/")
include(CPack)
