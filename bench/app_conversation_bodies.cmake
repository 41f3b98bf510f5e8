if(OSTREL_UI)
  # Its own main: the web views' page scheme is registered before the application object.
  ostrel_bench(app_conversation_bodies LIBS ostrel_app ostrel_ui_testing)
endif()
