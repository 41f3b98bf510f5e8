ostrel_bench(imapserver LIBS ostrel_imapserver)
