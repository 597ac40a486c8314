# The database test puts a file system of its own below SQLite (to hold the worker's checkpoint).
find_package(SQLite3 REQUIRED)
target_link_libraries(tst_store_database PRIVATE SQLite::SQLite3)
