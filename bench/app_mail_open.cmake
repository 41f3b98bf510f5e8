if(OSTREL_UI)
  ostrel_bench(app_mail_open LIBS ostrel_app ostrel_ui_testing)
endif()
