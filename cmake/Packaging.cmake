# The Debian package. `cpack` in a build tree makes clipvane_2.8_amd64.deb,
# installing under /usr; scripts/package does it from a Release tree and checks
# the result with lintian. Library dependencies are worked out from what the
# installed programs link; ffmpeg is run as a program, so it is named here.
set(CLIPVANE_PACKAGE_MAINTAINER "Quorvane Software <clipvane@quorvane.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipvane)
set(CPACK_PACKAGE_VENDOR "Quorvane Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs hold the prefix they were built for: a package for /usr is
# made from a tree configured for it (scripts/package does so). One made from
# another tree still keeps out of /usr/bin: /usr is an installed place anyway.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download videos from video-sharing sites and convert them")
# One line per line of the control file; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Clipvane downloads videos from video-sharing sites and converts them for
portable players, phones and audio.

Collect watch-page addresses in the job list (the Paste button, a clipboard
watcher that picks addresses up as they are copied, or the add-address
dialog), pick a work mode, a download quality and one of eleven conversion
presets, and press Start. Clipvane loads each watch page in its embedded
browser, downloads the stream while showing size, speed and time left, and,
on request, converts it with ffmpeg.]])

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CLIPVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.quorvane.com/clipvane/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ffmpeg)
# The transfer panel's speed label has a full-width colon that the usual
# Latin fonts lack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wqy-microhei)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
