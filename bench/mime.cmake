ostrel_bench(mime_words LIBS ostrel_mime)
ostrel_bench(mime_parse LIBS ostrel_mime PkgConfig::GMIME)
ostrel_bench(mime_parse_memory LIBS ostrel_mime)
ostrel_bench(mime_hostile LIBS ostrel_mime)
