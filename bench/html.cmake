ostrel_bench(html LIBS ostrel_mime)
