# Installation and the Debian package:
#   cmake --preset release && cmake --build --preset release --target package
# gives build/release/parlenza_<version>_<arch>.deb (needs dpkg-dev and file).
#
# Layout under the prefix (/usr in the package):
#   lib/parlenza/        Parlenza-main, launcher, the PDF module parlenza_pdf.so (loaded from
#                        beside Parlenza-main), and the system-install marker that sends
#                        each user's data to their own data folder
#   bin/parlenza         the command users start: a link to the launcher
#   share/applications/  com.parlenza.app.desktop      (the menu entry)
#   share/metainfo/      com.parlenza.app.metainfo.xml (AppStream: software centres)
#   share/icons/hicolor/ com.parlenza.app.png in the usual sizes

set(PARLENZA_APP_ID com.parlenza.app)
set(PARLENZA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS Parlenza-main launcher RUNTIME DESTINATION lib/parlenza)
# Loaded, not run: read-only, as shared libraries are.
install(TARGETS parlenza_pdf LIBRARY DESTINATION lib/parlenza
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PARLENZA_PACKAGING_DIR}/system-install DESTINATION lib/parlenza)

# A relative link, so the tree works under any prefix; the launcher finds the programs
# through the link's target.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/parlenza/launcher ${CMAKE_BINARY_DIR}/packaging/parlenza SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/parlenza DESTINATION bin)

install(FILES ${PARLENZA_PACKAGING_DIR}/${PARLENZA_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${PARLENZA_PACKAGING_DIR}/${PARLENZA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PARLENZA_PACKAGING_DIR}/icons/${size}/${PARLENZA_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/Icon-512.png
        DESTINATION share/icons/hicolor/512x512/apps RENAME ${PARLENZA_APP_ID}.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlenza)
set(CPACK_PACKAGE_VENDOR Tessaloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat with language models that run on your own computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Parlenza is a desktop chat program for large language models that run on your own\n"
    "computer under Ollama, a local model server. Conversations, a knowledge base of your\n"
    "documents and a prompt library are kept on your machine.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaloom <hello@tessaloom.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://parlenza.example")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries come from the binaries; the fonts the interface draws its texts and emoji
# with are no library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTP, ZIP and archive libraries are loaded while the program runs, so no binary
# names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, libzip4, libarchive13, fonts-noto-color-emoji, fonts-dejavu-core")
# Links open in the browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
