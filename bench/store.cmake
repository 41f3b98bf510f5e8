ostrel_bench(store_messages LIBS ostrel_store)
