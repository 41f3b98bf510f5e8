ostrel_fuzz(demo_smtp LIBS ostrel_demo)
