'use strict';
// What the tests expect records to read, kept by record layout (the `layout` of each board in
// the board facts) rather than by image, so a new board with a layout that exists already
// needs no test edit.

// The record for the air a node is given unless a test says otherwise (lib/node.js), all
// outputs off.
const DEFAULT_AIR_RECORD = {
  FixedFieldsWithOutputs: '23.5,45.2,1013,0,0,0',
  NumbersRunTogether: '23.545.2101325.4',
};

// The record of a node without a sensor.
const ABSENT_SENSOR_RECORD = {
  FixedFieldsWithOutputs: ' 0.0, 0.0,   0,0,0,0',
  NumbersRunTogether: ' 0.0 0.0 0.0',
};

// The entry of `table` for the profile's layout; a layout the table lacks is a test to write.
function forLayout(table, profile) {
  const entry = table[profile.layout];
  if (entry === undefined) {
    throw new Error(`${profile.name}: no expected records for the layout '${profile.layout}'`);
  }
  return entry;
}

module.exports = { DEFAULT_AIR_RECORD, ABSENT_SENSOR_RECORD, forLayout };
