# Writes a header that holds every schema migration under migrations/ as a string literal, so
# that the program carries its schema with it and needs no files beside it at run time.
# Migration files are named NNNN_description.sql; NNNN is the version.
function(vtr_embed_migrations output)
  set(dir "${PROJECT_SOURCE_DIR}/migrations")
  file(GLOB files CONFIGURE_DEPENDS "${dir}/*.sql")
  list(SORT files)
  set(entries "")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME_WE)
    if(NOT name MATCHES "^([0-9]+)_(.+)$")
      message(FATAL_ERROR "migration file name must be NNNN_description.sql: ${file}")
    endif()
    math(EXPR version "${CMAKE_MATCH_1}")
    set(description "${CMAKE_MATCH_2}")
    file(READ "${file}" sql)
    if(sql MATCHES "\\)vtr_sql\"")
      message(FATAL_ERROR "migration ${file} contains the literal's closing delimiter")
    endif()
    string(APPEND entries "    {${version}, \"${description}\", R\"vtr_sql(${sql})vtr_sql\"},\n")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from migrations/*.sql by cmake/embed_migrations.cmake. Do not edit.
#pragma once

#include \"db/sqlite.hpp\"

namespace vantorel::db {

inline constexpr Migration kEmbeddedMigrations[] = {
@entries@};

}  // namespace vantorel::db
" @ONLY)
endfunction()
