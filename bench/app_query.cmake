if(OSTREL_UI)
  ostrel_bench(app_query LIBS ostrel_app_query ostrel_app_model)
endif()
