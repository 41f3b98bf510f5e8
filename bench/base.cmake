ostrel_bench(base_wait LIBS ostrel_base)
ostrel_bench(base_url LIBS ostrel_base)
