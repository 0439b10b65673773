// One include, compiled in the place of a library by the layer probes of tests/CMakeLists.txt.
#include VTR_PROBE_HEADER
