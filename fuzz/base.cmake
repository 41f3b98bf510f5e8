ostrel_fuzz(utf8 LIBS ostrel_base)
