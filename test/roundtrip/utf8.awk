#@ env LC_ALL=C.UTF-8
#@ input utf8.in
# Multibyte text in string and regexp constants.
{
	print length($0), index($0, "é"), substr($0, 2, 2)
	if ($0 ~ /é+/) print "match", $0
	n = gsub(/[éü]/, "<&>"); print n, $0
	print match("xxééy", /é+/), RSTART, RLENGTH
	print toupper("çà"), "ß" "ø" ~ /^.ø$/, ("éé" ~ /^é{2}$/)
}
