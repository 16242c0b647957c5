# SPDX-License-Identifier: Apache-2.0
# Run by cpack once it has made the installer: puts a copy of the qt6-base source that built the
# installer's Qt DLLs beside it, in the folder the third-party notices name, as whoever passes
# the installer on owes its recipients that source (LGPL-3.0). Unchanged files are not copied
# again.
file(COPY "${CPACK_QT_SOURCE_DIR}/" DESTINATION "${CPACK_PACKAGE_DIRECTORY}/${CPACK_QT_SOURCE_FOLDER}")
