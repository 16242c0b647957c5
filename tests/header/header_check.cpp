// The same program compiled as C++.
#include "header_check.c"
