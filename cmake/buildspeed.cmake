# What keeps a cold build short on a small machine: the Qt headers nearly every source includes
# are precompiled (once per library, once per test folder, shared by the folder's tests), and
# the libraries are compiled as unity builds (several sources per compiler run), so the same
# headers are not parsed again for every source. TOVARO_PCH=OFF and TOVARO_UNITY=OFF switch
# them off (to check that every source still includes what it uses, for instance).
option(TOVARO_PCH "Precompile the Qt headers most sources include" ON)
option(TOVARO_UNITY "Compile the libraries as unity builds" ON)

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

# A library of ours: its precompiled header and its unity build. Sources that cannot share a
# compiler run with the others (clashing file-local names) are listed after the target.
function(tovaro_speed_up_library target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(TOVARO_PCH)
    target_precompile_headers(${target} PRIVATE ${tovaro_pch_headers})
  endif()
  if(TOVARO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(ARGN)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# A test program: the first of a folder precompiles the test header, the others reuse it (they
# are compiled with the same options).
function(tovaro_speed_up_test target folder)
  if(NOT TOVARO_PCH)
    return()
  endif()
  get_property(first GLOBAL PROPERTY TOVARO_PCH_OF_${folder})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE ${tovaro_test_pch_headers})
    set_property(GLOBAL PROPERTY TOVARO_PCH_OF_${folder} ${target})
  endif()
endfunction()
