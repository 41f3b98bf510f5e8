# The rule compiler and matcher are plain C++: the target takes their source
# directly, without the Qt library around them.
ostrel_fuzz(webview_rules LIBS ostrel_base)
