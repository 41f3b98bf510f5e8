ostrel_bench(html LIBS ostrel_mime)
ostrel_bench(html_hostile LIBS ostrel_mime)
