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

# What Debian's tools and the software centres read: the copyright, the changelog and the manual
# pages (gzipped as Debian keeps them, without a name or a time inside), and the AppStream
# metadata; the version and its day come from the project.
execute_process(COMMAND date -u -R -d "${TALVIK_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE TALVIK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)
set(metainfo_id example.talvik.talvik)
configure_file(packaging/talvik.metainfo.xml.in ${packaging_dir}/${metainfo_id}.metainfo.xml @ONLY)
set(gzipped)
foreach(text changelog talvik.1 talvik-input.1)
  set(template packaging/${text})
  if(text STREQUAL changelog)
    set(template packaging/changelog.in)
  endif()
  configure_file(${template} ${packaging_dir}/${text} @ONLY)
  add_custom_command(OUTPUT ${packaging_dir}/${text}.gz
                     COMMAND gzip -9nc ${packaging_dir}/${text} > ${packaging_dir}/${text}.gz
                     DEPENDS ${packaging_dir}/${text})
  list(APPEND gzipped ${packaging_dir}/${text}.gz)
endforeach()
add_custom_target(packaging_texts ALL DEPENDS ${gzipped})
# The README builds the program alone before cpack: its target brings what the package installs.
add_dependencies(talvik packaging_texts)
install(FILES packaging/copyright ${packaging_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging_dir}/talvik.1.gz ${packaging_dir}/talvik-input.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_dir}/${metainfo_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
if(TALVIK_BUNDLED_FFMPEG)
  install(PROGRAMS ${TALVIK_BUNDLED_FFMPEG} DESTINATION ${CMAKE_INSTALL_DATADIR}/talvik/ffmpeg
          RENAME ffmpeg)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Talvik <support@talvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Meetings aufzeichnen und zur Transkription hochladen")
set(CPACK_PACKAGE_DESCRIPTION
    "Talvik nimmt ein Meeting auf: alle Eingangskanäle des Audiogeräts
„Talvik Input“, das talvik-input in der PipeWire-Sitzung einrichtet (das
Mikrofon und der Ton der anderen Teilnehmer). Nach dem Ende der Aufnahme
entsteht eine Stereo-MP3-Datei, bei einem Meeting über eine Stunde eine je
Stunde, die nach E-Mail-Adresse und Passwort über HTTPS zum
Transkriptionsdienst hochgeladen werden.
Eine Aufnahme bleibt auf der Festplatte, bis der Dienst sie angenommen oder
der Benutzer sie verworfen hat.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The runtime libraries come from dpkg-shlibdeps; ffmpeg is a program the export runs, and
# without ca-certificates no upload could verify the service (libcurl only recommends it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The keyring library (a shared-library dependency) reaches the Secret Service through libsecret,
# which it loads at run time without depending on it: without it no password could be stored.
# Qt's own German texts (buttons, boxes, context menus) come with qttranslations5-l10n, which Qt
# only recommends.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, ca-certificates, libsecret-1-0, qttranslations5-l10n")
# What talvik-input uses in the user's PipeWire session, and a Secret Service for desktops that
# have none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio-utils, pipewire-bin, pipewire-alsa, gnome-keyring")
# Only the program and its entries: the test tools stay out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};talvik;Unspecified;/")
include(CPack)
