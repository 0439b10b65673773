// The translation unit that the shared precompiled header is built with (vtr_pch in the top-level
// CMakeLists.txt); it has no code of its own.
