ostrel_fuzz(utf8 LIBS ostrel_base)
ostrel_fuzz(base_url LIBS ostrel_base)
ostrel_fuzz(base_shell_words LIBS ostrel_base)
ostrel_fuzz(base_dotenv LIBS ostrel_base)
