// The one translation unit that holds the compiled parts of Asio and Beast
// (the project builds with BOOST_ASIO_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
