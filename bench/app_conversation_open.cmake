if(OSTREL_UI)
  ostrel_bench(app_conversation_open LIBS ostrel_app ostrel_ui_testing)
endif()
