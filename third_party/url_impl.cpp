// The compiled part of Boost.URL, built here instead of linked from libboost_url.
//
// One of Boost.URL's 1.81 sources includes <iostream> without using it. A program with any
// translation unit that includes <iostream> constructs the standard streams and their locales
// before main, about a millisecond of every start-up on our machines; what the library does use
// comes from <istream> and <ostream>. Defining libstdc++'s include guard keeps <iostream> out.
#include <istream>
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#endif
#include <boost/url/src.hpp>
