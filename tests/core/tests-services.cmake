# Analytics, the update checker and speech output. Loopback HTTP only; no display needed.
if(TARGET kestrin_core)
  find_package(Qt6 REQUIRED COMPONENTS Network)
  kestrin_test(core_services_tests
    LABELS unit
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/LoopbackHttpServer.cpp
      ${CMAKE_CURRENT_LIST_DIR}/KestrinAnalyticsTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckerTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SpeechOutputClientTest.cpp
    LIBS kestrin_core Qt6::Network
    TIMEOUT 120)
endif()
if(TARGET kestrin_platform_speech)
  kestrin_test(speech_output_platform_tests
    LABELS unit
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/TextcatLanguageRecognizerTest.cpp
      ${CMAKE_CURRENT_LIST_DIR}/QtSpeechSynthesizerTest.cpp
    LIBS kestrin_platform_speech kestrin_core
    TIMEOUT 120)
endif()
if(TARGET kestrin_platform_speech)
  # Real read-back through the headless session's PulseAudio.
  kestrin_test(speech_output_desktop_tests
    LABELS desktop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QtSpeechSynthesizerDesktopTest.cpp
    LIBS kestrin_platform_speech kestrin_core
    TIMEOUT 120)
endif()
