# SPDX-License-Identifier: Apache-2.0
# Run by CPack on the files it is about to package: removes the licence's text from the doc
# folder, as the Debian package's copyright file names Debian's own copy instead.
set(licence_copy
    "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_LICENSE_COPY}")
if(NOT EXISTS "${licence_copy}")
    message(FATAL_ERROR "the files to package hold no ${licence_copy}")
endif()
file(REMOVE "${licence_copy}")
