# The form's 18 question labels, shared by the peer scripts (sourced, not run). A copy of
# form/catalogue.hpp's, which a shell script cannot read; sqf-bench refuses to run when
# the two differ.
questions=(
  "Board Name: "
  "Board Number: "
  "Software: "
  "Affiliations: "
  "Modem Specs: "
  "Networks: "
  "How long has your board been up? "
  "Percentage of board dedicated to art: "
  "Sysop Name: "
  "Real Name: "
  "Area Code: "
  "Voice Number: "
  "Location: "
  "1: "
  "2: "
  "3: "
  "4: "
  "5: "
)
