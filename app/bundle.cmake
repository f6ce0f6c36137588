# The installed folder carries the Qt it runs on, so that it runs on a desktop that has no Qt (or
# another one): the libraries the program and its plugins load go into lib/, the plugins into
# plugins/, and a qt.conf beside the program points Qt at them. Left out is only the base that
# every Linux desktop has; everything else the program and its plugins need, as the dynamic
# linker resolves it here, travels with the folder. Qt 6.4's qt_generate_deploy_app_script
# deploys nothing on Linux, so CMake's runtime dependency set gathers it.

# The base: glibc's own libraries, the C++ runtime, X11 and xcb themselves, GL and EGL (the
# desktop's drivers come with them; libOpenGL, which not every system has, travels), fontconfig,
# freetype, D-Bus and xkbcommon. What these need in turn comes with them on the system, so they
# are not looked into; a library that the program also needs directly (zlib, libpng) travels.
set(BYTELOOM_BASE_LIBRARIES
    "^ld-linux"
    "^lib(c|m|dl|pthread|rt|resolv|util|anl|mvec)\\.so"
    "^libstdc\\+\\+\\.so" "^libgcc_s\\.so"
    "^libX11\\.so" "^libX11-xcb\\.so" "^libxcb\\.so"
    "^lib(GL|GLX|GLdispatch|EGL)\\.so"
    "^libfontconfig\\.so" "^libfreetype\\.so" "^libdbus-1\\.so"
    "^libxkbcommon(-x11)?\\.so")

# The plugins, by folder under Qt's plugins: the X11 platform and its GL integrations (required),
# and where Debian's qt6-wayland ships them, the Wayland platform with the shell, decoration and
# GL integrations it loads. The image formats the icons use (PNG) are built into Qt Gui itself.
# Of the platform themes, the desktop portal's needs nothing beyond Qt; the GTK 3 theme would
# bring GTK 3 and its whole stack, and Qt's own themes for GNOME and KDE are built in. The input
# contexts let the name box take compose keys and input methods.
set(qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(BYTELOOM_REQUIRED_PLUGINS
    platforms/libqxcb.so
    xcbglintegrations/libqxcb-glx-integration.so
    xcbglintegrations/libqxcb-egl-integration.so)
set(BYTELOOM_OPTIONAL_PLUGINS
    platforms/libqwayland-generic.so
    platforms/libqwayland-egl.so
    wayland-shell-integration/libxdg-shell.so
    wayland-decoration-client/libbradient.so
    wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
    platformthemes/libqxdgdesktopportal.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so)

foreach(plugin IN LISTS BYTELOOM_REQUIRED_PLUGINS BYTELOOM_OPTIONAL_PLUGINS)
    if(NOT EXISTS "${qt_plugins}/${plugin}")
        if(plugin IN_LIST BYTELOOM_REQUIRED_PLUGINS)
            message(FATAL_ERROR "The Qt plugin ${qt_plugins}/${plugin} is missing; on Debian it "
                                "comes with qt6-qpa-plugins.")
        endif()
        message(STATUS "The folder goes without the Qt plugin ${plugin}, which is not installed.")
        continue()
    endif()
    get_filename_component(folder "${plugin}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "byteloom_plugin_${plugin}" target)
    add_library(${target} MODULE IMPORTED)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${qt_plugins}/${plugin}")
    install(IMPORTED_RUNTIME_ARTIFACTS ${target} RUNTIME_DEPENDENCY_SET byteloom_runtime
            LIBRARY DESTINATION plugins/${folder})
endforeach()

install(RUNTIME_DEPENDENCY_SET byteloom_runtime
    PRE_EXCLUDE_REGEXES ${BYTELOOM_BASE_LIBRARIES}
    LIBRARY DESTINATION lib)
install(FILES qt.conf DESTINATION .)

# The program looks in lib/ beside itself first. An RPATH rather than a RUNPATH: the dynamic
# linker searches it for the libraries' own dependencies and the plugins' as well, which the
# bundled libraries (built without one) need. The build tree's program has the same one, finds
# no lib/ beside it and runs on the system's Qt; built in, the RPATH needs no placeholder (whose
# empty entries would search the working directory) for the install to rewrite.
set_target_properties(byteloom PROPERTIES INSTALL_RPATH "$ORIGIN/lib" BUILD_WITH_INSTALL_RPATH ON)
target_link_options(byteloom PRIVATE "LINKER:--disable-new-dtags")
