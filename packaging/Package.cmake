# The Debian packages, built by CPack (scripts/package): "daily-upload", the program alone
# for batch runs, which needs no desktop library; and "daily-upload-window", the window
# module, its desktop entry and icon, which depends on it. Library dependencies come from
# dpkg-shlibdeps (libssl; libgssapi-krb5-2, MIT Kerberos, for Negotiate). The version is the program's (Version.cmake) with a Debian revision.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daily-upload)
set(CPACK_PACKAGE_VERSION ${DAILY_UPLOAD_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${DAILY_UPLOAD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DAILY_UPLOAD_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL batch)
if(DAILY_UPLOAD_WINDOW)
    list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description: the summary line, then the long text (CPack indents it as the control
# file wants).
set(CPACK_DEBIAN_BATCH_PACKAGE_NAME daily-upload)
# https needs the system's trusted authorities; a plain http service does not.
set(CPACK_DEBIAN_BATCH_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_COMPONENT_BATCH_DESCRIPTION
    "send the daily stock, deliveries and open orders files to the upload service
Sends three daily data files with a user code and a password to a web upload
service as one HTTP POST, and reads the service's verdict from its reply.

This package holds the program for scheduled batch runs (systemd timer and cron
examples included) and needs no desktop libraries; install daily-upload-window
for the upload window.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME daily-upload-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "daily-upload (= ${DAILY_UPLOAD_PACKAGE_VERSION})")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "upload window of daily-upload
The window in which the user code, password, proxy, address and the three daily
files are filled in and sent, with the service's reply shown below; started by
daily-upload without arguments, or from the desktop's menu.")

include(CPack)
