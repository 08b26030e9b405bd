# Analytics, speech output and the update checker. Qt Network carries the HTTP requests.
find_package(Qt6 REQUIRED COMPONENTS Network)
list(APPEND CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GitHubLatestReleaseFetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinAnalytics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KestrinAnalyticsEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeechOutputClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateChecker.cpp)
list(APPEND CORE_LIBS Qt6::Network)
