kestrin_test(locator_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodexExecutableLocatorTest.cpp
  LIBS kestrin_agent_client kestrin_process
  TIMEOUT 60)
