# Two Debian packages from one build, "cpack -G DEB" in the build folder (or
# scripts/package.sh): qinglan-html-replace-cli holds the program and its command line on Qt
# Core alone, so a server gets no X, GL, fonts or widgets; qinglan-html-replace adds the
# window's module and what a desktop shows of it, and depends on the first at its version.
set(QINGLAN_MAINTAINER "青岚团队 <maintainers@qinglan.example>"
    CACHE STRING "Maintainer named in the Debian packages")
# The packages' version, ahead of the program's: 3.8 was packaged whole, and the split
# packages must be newer for the command line's package to take its files over. Drop the
# "+1" when the program's version goes up; resources/debian/changelog names the same.
set(QINGLAN_DEB_VERSION ${PROJECT_VERSION}+1)
# The AppStream id; the desktop file keeps the name it had, for menus that pinned it.
set(QINGLAN_APPSTREAM_ID io.github.qinglan.html_replace)

if(UNIX AND NOT APPLE)
    set(packaging ${CMAKE_CURRENT_SOURCE_DIR}/resources)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)
    set(QINGLAN_ICON_SIZES 16 24 32 48 64 128 256)
    set(QINGLAN_PACKAGE_cli qinglan-html-replace-cli)
    set(QINGLAN_PACKAGE_window qinglan-html-replace)

    # Debian wants change logs and manual pages compressed at the highest level, without a
    # time stamp.
    find_program(GZIP_EXECUTABLE gzip REQUIRED)
    function(qinglan_gzip source output)
        get_filename_component(folder ${output} DIRECTORY)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${GZIP_EXECUTABLE} -9nc ${source} > ${output}
            DEPENDS ${source} VERBATIM)
    endfunction()
    qinglan_gzip(${packaging}/debian/changelog ${generated}/changelog.gz)
    qinglan_gzip(${packaging}/debian/qinglan-html-replace.1 ${generated}/man1/qinglan-html-replace.1.gz)
    # The manual page in Chinese, for man in a zh_CN locale.
    qinglan_gzip(${packaging}/debian/qinglan-html-replace.zh_CN.1
        ${generated}/zh_CN/man1/qinglan-html-replace.1.gz)
    set(docs ${generated}/changelog.gz ${generated}/man1/qinglan-html-replace.1.gz
        ${generated}/zh_CN/man1/qinglan-html-replace.1.gz)

    # Every icon size from the one drawing; without rsvg-convert (librsvg2-bin) only the
    # drawing and the 64 px picture kept beside it are installed.
    find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
    set(icons)
    if(RSVG_CONVERT_EXECUTABLE)
        foreach(size ${QINGLAN_ICON_SIZES})
            set(icon ${generated}/icons/${size}x${size}/qinglan-html-replace.png)
            add_custom_command(OUTPUT ${icon}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
                COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size}
                    ${packaging}/qinglan-html-replace.svg -o ${icon}
                DEPENDS ${packaging}/qinglan-html-replace.svg VERBATIM)
            list(APPEND icons ${icon})
            install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT window)
        endforeach()
    else()
        message(STATUS "rsvg-convert not found: the icon is installed at 64 px only")
        install(FILES ${packaging}/qinglan-html-replace.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT window)
    endif()
    add_custom_target(qinglan_packaging ALL DEPENDS ${docs} ${icons})

    # Both packages carry the change log and the copyright, as Debian wants of each.
    foreach(component cli window)
        install(FILES ${generated}/changelog.gz ${packaging}/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QINGLAN_PACKAGE_${component}}
            COMPONENT ${component})
    endforeach()
    install(FILES ${generated}/man1/qinglan-html-replace.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
    install(FILES ${generated}/zh_CN/man1/qinglan-html-replace.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1 COMPONENT cli)
    install(FILES ${packaging}/completions/qinglan-html-replace.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME qinglan-html-replace COMPONENT cli)
    install(FILES ${packaging}/completions/_qinglan-html-replace
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)

    install(FILES ${packaging}/qinglan-html-replace.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
    install(FILES ${packaging}/qinglan-html-replace.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
    install(FILES ${packaging}/${QINGLAN_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
    install(FILES ${packaging}/debian/qinglan-html-replace.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qinglan-html-replace
        COMPONENT window)
endif()

set(CPACK_PACKAGE_NAME qinglan-html-replace)
set(CPACK_PACKAGE_VENDOR "青岚团队")
set(CPACK_PACKAGE_CONTACT "${QINGLAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_PACKAGE_VERSION ${QINGLAN_DEB_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE qinglan-html-replace)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package depends on the packages of the libraries its files link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${QINGLAN_PACKAGE_cli})
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${QINGLAN_PACKAGE_window})
set(CPACK_DEBIAN_CLI_DESCRIPTION "batch text replacement in HTML documents (command line)
青岚HTML批量替换 rewrites a set of HTML documents in place, applying an
ordered list of keyword and replacement pairs to every document: the same
pairs for all of them, or each document its own replacements, each document
in its own charset, with an undo journal.
.
This package holds the program and its command line, which needs Qt Core
only and no display: enough for a server. Install qinglan-html-replace for
the window.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "batch text replacement in HTML documents (window)
青岚HTML批量替换 rewrites a set of HTML documents in place, applying an
ordered list of keyword and replacement pairs to every document: the same
pairs for all of them, or each document its own replacements, with a
preview and a diff per document before anything is written.
.
This package adds the window, its menu entry and icons; the program and its
command line come in qinglan-html-replace-cli.")
# The command line's package takes over the program, manual pages and doc folder of the
# whole 3.8 package.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "qinglan-html-replace (<< ${QINGLAN_DEB_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "qinglan-html-replace (<< ${QINGLAN_DEB_VERSION})")
# Whoever finds the command line sees where the window is.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS ${QINGLAN_PACKAGE_window})
# The window at the program's exact version, and a font with Chinese characters: without one
# the window shows boxes. Qt's translations make its own dialogs Chinese.
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qttranslations5-l10n")
include(CPack)
