# Install rules in the Debian layout (GNUInstallDirs; the packages are built with the prefix
# /usr): the programs in bin/, the private libraries and helper programs in
# lib/<multiarch>/veldana/, where the installed programs look for them (core/Workspace.cpp).
# Three components, one package each (scripts/package.sh):
#   client   vd, vdcli and what they load: the portrait libraries, the camera plug-ins,
#            vdxlsread and vdcli-commands, the desktop entry, icons and manual pages;
#   pixmora  the bulk image converter (it shares nothing with the client);
#   cameras  our stand-ins for the camera makers' libraries over the simulated camera (a
#            training room installs them; an office with real cameras has the makers').
set(VD_PRIVATE_DIR "${CMAKE_INSTALL_LIBDIR}/veldana")

install(TARGETS vd vdcli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT client)
install(TARGETS vdcli-commands vdxlsread RUNTIME DESTINATION "${VD_PRIVATE_DIR}" COMPONENT client)
install(TARGETS Portrait ImgLib ManualSel JPGToBMP snapce snapk29 snapk48 snapgp
        LIBRARY DESTINATION "${VD_PRIVATE_DIR}" COMPONENT client)
install(TARGETS CDSDK dc290 vdclip dc4800srv LIBRARY DESTINATION "${VD_PRIVATE_DIR}" COMPONENT cameras)
install(TARGETS pixmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT pixmora)

# The private libraries find each other (the portrait library its image library, a plug-in
# its maker's library) in their own folder; the programs in bin/ need no search path.
foreach(library Portrait ImgLib ManualSel JPGToBMP snapce snapk29 snapk48 snapgp CDSDK dc290 vdclip dc4800srv)
  set_target_properties(${library} PROPERTIES INSTALL_RPATH "\$ORIGIN")
endforeach()

install(FILES ${VD_MAN_DIR}/vd.1 ${VD_MAN_DIR}/vdcli.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT client)
install(FILES ${VD_MAN_DIR}/pixmora.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT pixmora)
