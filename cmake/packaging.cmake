# Packaging: the version to build, and (with BRUSHWELL_PACKAGING) the install tree, the
# icons made from host/icons/brushwell.svg and the CPack Debian package. `make package`
# (scripts/package.sh) drives it in a build folder of its own.
#
# Included before host/ is configured, so that the version reaches the build settings; the
# install rules and CPack follow once every target exists.

set(BRUSHWELL_VERSION "" CACHE STRING "Version to build instead of the project's (for packaging)")
set(BRUSHWELL_PACKAGE_MAINTAINER "Brushwell developers <developers@brushwell.io>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")
option(BRUSHWELL_PACKAGING "Install rules, icons and the Debian package" OFF)

if(BRUSHWELL_VERSION)
  if(NOT BRUSHWELL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "BRUSHWELL_VERSION `${BRUSHWELL_VERSION}` is not a semantic version (MAJOR.MINOR.PATCH)")
  endif()
  # PROJECT_VERSION is what the build settings compile in.
  set(PROJECT_VERSION "${BRUSHWELL_VERSION}")
  set(CMAKE_PROJECT_VERSION "${BRUSHWELL_VERSION}")
endif()

function(brushwell_packaging)
  set(app_id "${BRUSHWELL_APP_ID}")
  set(package_name "brushwell-client")
  set(info_dir "share/${package_name}")
  set(out "${CMAKE_BINARY_DIR}/packaging")

  install(TARGETS brushwell RUNTIME DESTINATION bin)

  # What the updater reads from the tree it runs in. The bundle kind ("bundle") is added by
  # the packaging itself: "tar" in the tarball, "deb" in the Debian package; so is the
  # tarball's target ("target", the computers it is built for).
  file(WRITE "${out}/version" "${PROJECT_VERSION}\n")
  install(FILES "${out}/version" DESTINATION "${info_dir}")

  configure_file("${CMAKE_SOURCE_DIR}/host/packaging/brushwell.desktop.in" "${out}/${app_id}.desktop" @ONLY)
  install(FILES "${out}/${app_id}.desktop" DESTINATION share/applications)

  # The release date of the software centres' metadata and of the Debian changelog: the
  # build's time, or SOURCE_DATE_EPOCH's for a reproducible build.
  string(TIMESTAMP BRUSHWELL_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP release_time "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file("${CMAKE_SOURCE_DIR}/host/packaging/metainfo.xml.in" "${out}/${app_id}.metainfo.xml" @ONLY)
  install(FILES "${out}/${app_id}.metainfo.xml" DESTINATION share/metainfo)

  # The manual page, compressed as Debian's policy asks (-n: no name or time inside).
  find_program(GZIP_PROGRAM gzip REQUIRED)
  configure_file("${CMAKE_SOURCE_DIR}/host/packaging/brushwell.1" "${out}/man/brushwell.1" @ONLY)
  execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -f "${out}/man/brushwell.1" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${out}/man/brushwell.1.gz" DESTINATION share/man/man1)
  # The licence travels with the program: the project's own, then the one of the interface
  # font the executable embeds.
  file(READ "${CMAKE_SOURCE_DIR}/LICENSE" project_licence)
  file(READ "${CMAKE_SOURCE_DIR}/ui/common/fonts/OFL.txt" font_licence)
  file(WRITE "${out}/copyright" "${project_licence}\n${font_licence}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/LICENSE" "${CMAKE_SOURCE_DIR}/ui/common/fonts/OFL.txt")
  install(FILES "${out}/copyright" DESTINATION "share/doc/${package_name}")
  # The tarball's own helper that adds the tree to the user's application menu.
  configure_file("${CMAKE_SOURCE_DIR}/host/packaging/install-desktop-entry.sh" "${out}/install-desktop-entry.sh" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # Icons: the SVG as drawn, and PNGs rendered from it.
  set(svg "${CMAKE_SOURCE_DIR}/host/icons/brushwell.svg")
  find_program(RSVG_CONVERT rsvg-convert)
  find_program(IMAGEMAGICK_CONVERT convert)
  if(NOT RSVG_CONVERT AND NOT IMAGEMAGICK_CONVERT)
    message(FATAL_ERROR "rendering the icons needs rsvg-convert (librsvg2-bin) or ImageMagick's convert")
  endif()
  set(pngs)
  foreach(size 16 24 32 48 64 128 256 512)
    set(png "${out}/icons/${size}/${app_id}.png")
    if(RSVG_CONVERT)
      set(render ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg})
    else()
      set(render ${IMAGEMAGICK_CONVERT} -background none -density 384 ${svg} -resize ${size}x${size} ${png})
    endif()
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/icons/${size}"
      COMMAND ${render}
      DEPENDS "${svg}"
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND pngs "${png}")
    install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
  endforeach()
  add_custom_target(brushwell_icons ALL DEPENDS ${pngs})
  install(FILES "${svg}" DESTINATION share/icons/hicolor/scalable/apps RENAME "${app_id}.svg")

  # The Debian package: the same tree under /usr, marked as a system install.
  set(deb_prefix /usr)
  file(REMOVE_RECURSE "${out}/deb-extra")
  file(WRITE "${out}/deb-extra${deb_prefix}/${info_dir}/bundle" "deb\n")
  # A Debian package carries its changelog; this one names the release it was built as.
  string(REPLACE "-" "~" deb_version "${PROJECT_VERSION}")
  set(changelog_dir "${out}/deb-extra${deb_prefix}/share/doc/${package_name}")
  file(WRITE "${changelog_dir}/changelog" "${package_name} (${deb_version}) stable; urgency=medium

  * Brushwell ${PROJECT_VERSION}.

 -- ${BRUSHWELL_PACKAGE_MAINTAINER}  ${release_time}
")
  execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -f "${changelog_dir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME "${package_name}")
  set(CPACK_PACKAGE_VENDOR "Brushwell developers")
  set(CPACK_PACKAGE_CONTACT "${BRUSHWELL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRUSHWELL_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Brushwell AI creation service")
  # Lines of the extended description stay within 80 columns.
  set(CPACK_PACKAGE_DESCRIPTION "Brushwell creates images, videos and audio on the Brushwell generation
service: fourteen creation tools, a gallery of results, and the account's
credits and payments.")
  set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${deb_prefix}")
  # A pre-release sorts before its release in Debian only with a tilde.
  set(CPACK_DEBIAN_PACKAGE_VERSION "${deb_version}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALLED_DIRECTORIES "${out}/deb-extra;.")
  include(CPack)
endfunction()

if(BRUSHWELL_PACKAGING)
  cmake_language(DEFER CALL brushwell_packaging)
endif()
