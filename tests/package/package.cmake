# The shipped product: the built binaries and the package, and the package installed, upgraded,
# repaired and removed through msiexec, each group in prefixes of its own (tests/package/package_test.py).
foreach(group BuiltBinaries Registration Lifecycle FailedProvisioning)
  add_test(NAME package_${group}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/package_test.py ${group})
  set_tests_properties(package_${group} PROPERTIES TIMEOUT 600 LABELS package
    ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}/..")
endforeach()
