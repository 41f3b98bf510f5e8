if(OSTREL_UI)
  ostrel_bench(app_avatars LIBS ostrel_app)
endif()
