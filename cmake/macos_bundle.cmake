# The self-contained macOS (arm64) distribution: Talvik.app with its own ffmpeg.
# Included only when building on Apple platforms; untested on the project's Linux machines.
#
#   cmake -S . -B build -DCMAKE_OSX_ARCHITECTURES=arm64 -DTALVIK_MACOS_FFMPEG=/path/to/ffmpeg \
#         -DTALVIK_TRANSCRIBE_URL=https://HOST/api/transcribe
#
# The HTTPS client must verify against the macOS trust store: Apple's system libcurl does so,
# while an OpenSSL-based libcurl (Homebrew's, for one) knows no authorities there unless a CA
# bundle ships with it. So the bundle links the system's libcurl from the SDK.

set(TALVIK_MACOS_FFMPEG "" CACHE FILEPATH "The ffmpeg executable the bundle carries")
if(NOT TALVIK_MACOS_FFMPEG)
  message(FATAL_ERROR "Set TALVIK_MACOS_FFMPEG to the ffmpeg executable the bundle carries")
endif()

set_target_properties(talvik PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME Talvik
  MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/Info.plist.in
  MACOSX_BUNDLE_GUI_IDENTIFIER example.talvik.recorder
  MACOSX_BUNDLE_BUNDLE_NAME Talvik
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})

# get_ffmpeg_path looks for Contents/Resources/ffmpeg/ffmpeg beside Contents/MacOS.
add_custom_command(TARGET talvik POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_BUNDLE_CONTENT_DIR:talvik>/Resources/ffmpeg
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MACOS_FFMPEG}
          $<TARGET_BUNDLE_CONTENT_DIR:talvik>/Resources/ffmpeg/ffmpeg
  VERBATIM)

find_library(MACOS_SYSTEM_CURL curl PATHS ${CMAKE_OSX_SYSROOT}/usr/lib NO_DEFAULT_PATH)
if(MACOS_SYSTEM_CURL)
  target_link_libraries(talvik_lib PUBLIC ${MACOS_SYSTEM_CURL})
endif()

install(TARGETS talvik BUNDLE DESTINATION .)
# Qt's frameworks go into the bundle with macdeployqt after installing:
#   macdeployqt Talvik.app -dmg
