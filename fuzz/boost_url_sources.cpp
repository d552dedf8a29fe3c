// Boost.URL compiled into the fuzz target itself, so that its parser is instrumented too.
#include <boost/url/src.hpp>
