# What keeps a cold build short on a small machine: the libraries are compiled as unity builds
# (several sources per compiler run), so the same Qt headers are not parsed again for every
# source, and the test programs of a folder that are built with the same options share one
# precompiled header of the Qt headers they include. A precompiled header is large (a quarter of
# a gigabyte with debug information), so only groups of several programs get one.
# TOVARO_PCH=OFF and TOVARO_UNITY=OFF switch them off (to check that every source still
# includes what it uses, for instance).
option(TOVARO_PCH "Precompile the Qt headers the test programs include" ON)
option(TOVARO_UNITY "Compile the libraries as unity builds" ON)
set(tovaro_pch_min_group 5)

# Linking the test programs (each a hundred megabytes with the sanitizers) is quicker with lld,
# where the compiler can use it; TOVARO_LLD=OFF keeps the system's default linker.
option(TOVARO_LLD "Link with lld when it is installed" ON)
if(TOVARO_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOVARO_HAVE_LLD)
  if(TOVARO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

set(tovaro_pch_headers
  <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QProcess>
  <QRegularExpression> <QSet> <QSettings> <QStandardPaths> <QString> <QStringList> <QThread>
  <QTimer> <QUrl> <QVariant>)
set(tovaro_test_pch_headers ${tovaro_pch_headers} <QSignalSpy> <QTemporaryDir> <QTest>)

# ccache caches sources compiled with a precompiled header only with these allowances: the
# header's macros and __TIME__ are not part of its check.
if(TOVARO_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# A library of ours as a unity build. Sources that cannot share a compiler run with the others
# (clashing file-local names) are listed after the target.
function(tovaro_speed_up_library target)
  if(NOT TARGET ${target} OR NOT TOVARO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARGN)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# The test programs: recorded as they are made, given their precompiled headers once all of
# them exist (tovaro_share_test_pch, at the end of tests/CMakeLists.txt). A precompiled header
# is only used with the compile options it was made with, so the programs of one folder that
# have the same own definitions and link the same libraries share one; a program with options
# of its own gets its own.
function(tovaro_speed_up_test target folder)
  set_property(GLOBAL APPEND PROPERTY TOVARO_PCH_FOLDERS ${folder})
  set_property(GLOBAL APPEND PROPERTY TOVARO_PCH_TESTS_${folder} ${target})
endfunction()

function(tovaro_share_test_pch)
  if(NOT TOVARO_PCH)
    return()
  endif()
  get_property(folders GLOBAL PROPERTY TOVARO_PCH_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    get_property(targets GLOBAL PROPERTY TOVARO_PCH_TESTS_${folder})
    set(keys "")
    foreach(target ${targets})
      get_target_property(definitions ${target} COMPILE_DEFINITIONS)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      string(MD5 key "${definitions}|${libraries}")
      set(key_of_${target} ${key})
      list(APPEND keys ${key})
      list(APPEND group_${key} ${target})
    endforeach()
    list(REMOVE_DUPLICATES keys)
    foreach(key ${keys})
      list(LENGTH group_${key} size)
      if(size GREATER_EQUAL tovaro_pch_min_group)
        list(GET group_${key} 0 owner)
        target_precompile_headers(${owner} PRIVATE ${tovaro_test_pch_headers})
        foreach(target ${group_${key}})
          if(NOT target STREQUAL owner)
            target_precompile_headers(${target} REUSE_FROM ${owner})
          endif()
        endforeach()
      endif()
      unset(group_${key})
    endforeach()
  endforeach()
endfunction()
